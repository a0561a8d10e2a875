# Associative array: insert 200k text keys, then look each up.
use strict; use warnings;
sub run {
    my ($n) = @_;
    my %h;
    for (my $i = 0; $i < $n; $i++) {
        $h{"k" . $i} = $i % 1000;
    }
    my $s = 0;
    for (my $i = 0; $i < $n; $i++) {
        $s = ($s + $h{"k" . $i}) % 1000003;
    }
    return scalar(keys %h) . " " . $s;
}
print "hash ", run(200000), "\n";
