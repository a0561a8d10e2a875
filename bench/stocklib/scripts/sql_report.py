# sql_report.py DATAFILE - the same filter and sort as sql_report.ryx.
import sys

rows = []
with open(sys.argv[1], "rb") as f:
    for line in f:
        id_, region, qty, price = line.rstrip(b"\r\n").split(b",", 3)
        if float(qty) > 500:
            rows.append({"ID": id_, "REGION": region, "QTY": qty})
rows.sort(key=lambda r: r["ID"])
rows.sort(key=lambda r: float(r["QTY"]), reverse=True)
print(len(rows), rows[0]["ID"].decode(), rows[0]["QTY"].decode())
