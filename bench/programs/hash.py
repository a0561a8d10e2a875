# Associative array: insert 200k text keys, then look each up.
def run(n):
    h = {}
    for i in range(n):
        h["k" + str(i)] = i % 1000
    s = 0
    for i in range(n):
        s = (s + h["k" + str(i)]) % 1000003
    return "%d %d" % (len(h), s)

print("hash " + run(200000))
