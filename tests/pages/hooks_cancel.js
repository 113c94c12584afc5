// The chooser cancels.
var chooserWanted = -1;
