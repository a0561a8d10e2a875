# Calls of a small function with several arguments.
def mix(a, b, c, d):
    return (a * 3 + b * 5 + c * 7 + d) % 10007

def run(n):
    s = 0
    for i in range(n):
        s = (s + mix(i, s, i % 13, 11)) % 1000003
    return s

print("calls %d" % run(3000000))
