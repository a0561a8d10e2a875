-- String building by repeated concatenation, then a scan of the result.
local function run(n)
  local s = ""
  for i = 0, n - 1 do
    s = s .. "ab" .. (i % 100) .. ";"
  end
  local total = 0
  for i = 0, 999 do
    total = total + s:byte(i * 97 % #s + 1)
  end
  return #s .. " " .. total
end
print("strings " .. run(50000))
