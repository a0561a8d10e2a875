-- Nested integer loops with arithmetic on locals.
local function run(n, m)
  local s = 0
  for i = 0, n - 1 do
    for j = 0, m - 1 do
      s = (s + i * j + (i + j) % 7) % 1000003
    end
  end
  return s
end
print("loops " .. run(3000, 2000))
