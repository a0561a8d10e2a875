# Calls of a small function with several arguments.
use strict; use warnings;
sub mix {
    my ($a, $b, $c, $d) = @_;
    return ($a * 3 + $b * 5 + $c * 7 + $d) % 10007;
}
sub run {
    my ($n) = @_;
    my $s = 0;
    for (my $i = 0; $i < $n; $i++) {
        $s = ($s + mix($i, $s, $i % 13, 11)) % 1000003;
    }
    return $s;
}
print "calls ", run(3000000), "\n";
