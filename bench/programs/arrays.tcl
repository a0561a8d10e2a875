# Array fill, sum and a linear scan for the maximum and a value count.
proc run {n rounds} {
    set a [lrepeat $n 0]
    for {set i 0} {$i < $n} {incr i} {
        lset a $i [expr {$i % 100003 * 7919 % 100003}]
    }
    set s 0
    set best -1
    set hits 0
    for {set r 0} {$r < $rounds} {incr r} {
        for {set i 0} {$i < $n} {incr i} {
            set s [expr {($s + [lindex $a $i]) % 1000003}]
            if {[lindex $a $i] > $best} { set best [lindex $a $i] }
            if {[lindex $a $i] % 1000 == $r} { incr hits }
        }
    }
    return "$s $best $hits"
}
puts "arrays [run 1000000 3]"
