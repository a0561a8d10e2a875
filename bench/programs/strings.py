# String building by repeated concatenation, then a scan of the result.
def run(n):
    s = ""
    for i in range(n):
        s = s + "ab" + str(i % 100) + ";"
    total = 0
    for i in range(1000):
        total = total + ord(s[i * 97 % len(s)])
    return "%d %d" % (len(s), total)

print("strings " + run(50000))
