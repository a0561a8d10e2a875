# String building by repeated concatenation, then a scan of the result.
proc run {n} {
    set s ""
    for {set i 0} {$i < $n} {incr i} {
        set s "${s}ab[expr {$i % 100}];"
    }
    set total 0
    set len [string length $s]
    for {set i 0} {$i < 1000} {incr i} {
        scan [string index $s [expr {$i * 97 % $len}]] %c code
        set total [expr {$total + $code}]
    }
    return "$len $total"
}
puts "strings [run 50000]"
