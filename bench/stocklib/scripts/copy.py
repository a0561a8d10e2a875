import sys
n = 0
with open(sys.argv[1], 'rb') as f, open(sys.argv[2], 'wb') as o:
    for l in f:
        l = l.rstrip(b'\n')
        o.write(l + b'\n')
        n += 1
print(n)
