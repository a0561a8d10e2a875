my $s = ""; for (my $i = 0; $i < 20000; $i++) { $s = $s . "item" . $i . ","; } print length($s), "\n";
