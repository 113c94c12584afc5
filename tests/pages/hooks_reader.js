// The chooser takes "Reader B", the second of the two cards offered.
var chooserWanted = 1;
