# String building by repeated concatenation, then a scan of the result.
use strict; use warnings;
sub run {
    my ($n) = @_;
    my $s = "";
    for (my $i = 0; $i < $n; $i++) {
        $s = $s . "ab" . ($i % 100) . ";";
    }
    my $total = 0;
    for (my $i = 0; $i < 1000; $i++) {
        $total = $total + ord(substr($s, $i * 97 % length($s), 1));
    }
    return length($s) . " " . $total;
}
print "strings ", run(50000), "\n";
