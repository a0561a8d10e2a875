my $s = "item12345," x 200000;
my ($r, @a, $j);
for (my $k = 0; $k < 10; $k++) { ($r = $s) =~ s/,/;;/g; @a = split(/,/, $s, -1); $j = join(";", @a); }
print length($r), " ", scalar(@a), " ", length($j), "\n";
