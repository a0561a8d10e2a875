# Calls of a small function with several arguments.
proc mix {a b c d} {
    return [expr {($a * 3 + $b * 5 + $c * 7 + $d) % 10007}]
}
proc run {n} {
    set s 0
    for {set i 0} {$i < $n} {incr i} {
        set s [expr {($s + [mix $i $s [expr {$i % 13}] 11]) % 1000003}]
    }
    return $s
}
puts "calls [run 3000000]"
