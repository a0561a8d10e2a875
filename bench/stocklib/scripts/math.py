# A million pseudo-random integers: sum, mean and standard deviation, then sorted.
import statistics

n = 1048576
x = 12345
a = [0] * n
for i in range(n):
    x = (x * 16807) % 2147483647
    a[i] = x
print(sum(a), sum(a) / n, statistics.stdev(a))
a.sort()
print(a[0], a[n - 1])
