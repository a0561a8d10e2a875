s = ""
for i in range(20000):
    s = s + "item" + str(i) + ","
print(len(s))
