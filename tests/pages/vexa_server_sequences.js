// Unblocking, opening and the reset in one page, each successful: a second step and the reset
// leave every result as the first step set it but errorMessage, which stays empty; a CA
// name written between the two steps changes nothing.
var o = embed({type: "application/x-vexa"});
applySite(o);
o.newpin = newPin;
expect(o.unblockCardGetCert(), 0, "unblocking, first step");
report(o, "unblock");
var read = snapshot(o);
o.caname = "XX";
expect(o.unblockCardCMS(), 0, "unblocking, second step");
expectResults(o, read, "after unblockCardCMS");

o.caname = site.caname;
expect(o.openCardGetCert(), 0, "opening, first step");
report(o, "open");
read = snapshot(o);
o.caname = "XX";
expect(o.openCardCMS(), 0, "opening, second step");
expectResults(o, read, "after openCardCMS");
var boxes = messageBoxes();
expect(boxes.length, 2, "two message boxes");
// Compared, never shown: the text holds the PIN.
boxes.forEach(function (box, i) {
    expect(box.text === "\u958b\u5361\u6210\u529f\uff0cPIN\u78bc : " + openPin, true, "box " + i + " shows the PIN");
});

// The reset reads the other card; the results stay those of the opened one.
o.caname = site.caname;
expect(o.resetToDefaultUserPIN(), 0, "reset");
expectResults(o, read, "after the reset");
done();
