# Nested integer loops with arithmetic on locals.
def run(n, m):
    s = 0
    for i in range(n):
        for j in range(m):
            s = (s + i * j + (i + j) % 7) % 1000003
    return s

print("loops %d" % run(3000, 2000))
