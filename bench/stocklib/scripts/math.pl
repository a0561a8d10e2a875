# A million pseudo-random integers: sum, mean and standard deviation, then sorted.
use strict;
use warnings;
my $n = 1048576;
my $x = 12345;
my @a = (0) x $n;
for my $i (0 .. $n - 1) {
    $x = ($x * 16807) % 2147483647;
    $a[$i] = $x;
}
my ($sum, $sq) = (0, 0);
$sum += $_ for @a;
my $mean = $sum / $n;
$sq += ($_ - $mean) ** 2 for @a;
print "$sum $mean ", sqrt($sq / ($n - 1)), "\n";
@a = sort { $a <=> $b } @a;
print "$a[0] $a[-1]\n";
