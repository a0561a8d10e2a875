# Associative array: insert 200k text keys, then look each up.
proc run {n} {
    for {set i 0} {$i < $n} {incr i} {
        set h(k$i) [expr {$i % 1000}]
    }
    set s 0
    for {set i 0} {$i < $n} {incr i} {
        set s [expr {($s + $h(k$i)) % 1000003}]
    }
    return "[array size h] $s"
}
puts "hash [run 200000]"
