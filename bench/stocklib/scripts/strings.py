s = "item12345," * 200000
for k in range(10):
    r = s.replace(",", ";;")
    a = s.split(",")
    j = ";".join(a)
print(len(r), len(a), len(j))
