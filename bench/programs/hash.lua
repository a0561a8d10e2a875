-- Associative array: insert 200k text keys, then look each up.
local function run(n)
  local h = {}
  for i = 0, n - 1 do
    h["k" .. i] = i % 1000
  end
  local s, keys = 0, 0
  for i = 0, n - 1 do
    s = (s + h["k" .. i]) % 1000003
  end
  for _ in pairs(h) do keys = keys + 1 end
  return keys .. " " .. s
end
print("hash " .. run(200000))
