// openCardGetCert cancelled in the card chooser: the chooser's code, no card number and no
// error text; the certificate texts are what the opener last read (none on a new object).
var o = embed({type: "application/x-vexa"});
applySite(o);
var fresh = snapshot(o);
expect(o.openCardGetCert(), cancelledByUser, "cancelled on a new object");
expectResults(o, fresh, "after the first cancel");

expect(o.openCardGetCert(), 0, "the new card");
report(o, "read");
var read = snapshot(o);
expect(o.openCardGetCert(), cancelledByUser, "cancelled again");
read.smartcardID = "";
expectResults(o, read, "after the second cancel");
expect(o.openCardCMS(), 264, "no card number after the cancel");
expect(chooser.asked(), 3, "the chooser was asked each time");
done();
