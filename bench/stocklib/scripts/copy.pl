open(my $f, '<', $ARGV[0]) or die; open(my $o, '>', $ARGV[1]) or die;
my $n = 0;
while (my $l = <$f>) { chomp $l; print $o $l, "\n"; $n++; }
close $o; print "$n\n";
