# Array fill, sum and a linear scan for the maximum and a value count.
use strict; use warnings;
sub run {
    my ($n, $rounds) = @_;
    my @a;
    $#a = $n - 1;
    for (my $i = 0; $i < $n; $i++) {
        $a[$i] = $i % 100003 * 7919 % 100003;
    }
    my ($s, $best, $hits) = (0, -1, 0);
    for (my $r = 0; $r < $rounds; $r++) {
        for (my $i = 0; $i < $n; $i++) {
            $s = ($s + $a[$i]) % 1000003;
            $best = $a[$i] if $a[$i] > $best;
            $hits++ if $a[$i] % 1000 == $r;
        }
    }
    return "$s $best $hits";
}
print "arrays ", run(1000000, 3), "\n";
