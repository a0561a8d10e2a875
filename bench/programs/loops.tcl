# Nested integer loops with arithmetic on locals.
proc run {n m} {
    set s 0
    for {set i 0} {$i < $n} {incr i} {
        for {set j 0} {$j < $m} {incr j} {
            set s [expr {($s + $i * $j + ($i + $j) % 7) % 1000003}]
        }
    }
    return $s
}
puts "loops [run 3000 2000]"
