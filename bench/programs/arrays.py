# Array fill, sum and a linear scan for the maximum and a value count.
def run(n, rounds):
    a = [None] * n
    for i in range(n):
        a[i] = i % 100003 * 7919 % 100003
    s = 0
    best = -1
    hits = 0
    for r in range(rounds):
        for i in range(n):
            s = (s + a[i]) % 1000003
            if a[i] > best:
                best = a[i]
            if a[i] % 1000 == r:
                hits += 1
    return "%d %d %d" % (s, best, hits)

print("arrays " + run(1000000, 3))
