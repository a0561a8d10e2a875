# Nested integer loops with arithmetic on locals.
use strict; use warnings;
sub run {
    my ($n, $m) = @_;
    my $s = 0;
    for (my $i = 0; $i < $n; $i++) {
        for (my $j = 0; $j < $m; $j++) {
            $s = ($s + $i * $j + ($i + $j) % 7) % 1000003;
        }
    }
    return $s;
}
print "loops ", run(3000, 2000), "\n";
