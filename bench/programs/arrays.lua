-- Array fill, sum and a linear scan for the maximum and a value count.
local function run(n, rounds)
  local a = {}
  for i = 0, n - 1 do
    a[i] = i % 100003 * 7919 % 100003
  end
  local s, best, hits = 0, -1, 0
  for r = 0, rounds - 1 do
    for i = 0, n - 1 do
      s = (s + a[i]) % 1000003
      if a[i] > best then best = a[i] end
      if a[i] % 1000 == r then hits = hits + 1 end
    end
  end
  return s .. " " .. best .. " " .. hits
end
print("arrays " .. run(1000000, 3))
