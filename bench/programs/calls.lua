-- Calls of a small function with several arguments.
local function mix(a, b, c, d)
  return (a * 3 + b * 5 + c * 7 + d) % 10007
end
local function run(n)
  local s = 0
  for i = 0, n - 1 do
    s = (s + mix(i, s, i % 13, 11)) % 1000003
  end
  return s
end
print("calls " .. run(3000000))
