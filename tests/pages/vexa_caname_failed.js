// A first step whose CA-name check fails shows the card number, and the second step goes on
// with that card: it reads no CA name.
var o = embed({type: "application/x-vexa"});
applySite(o);
o.caname = "NP demo CA";
o.newpin = newPin;
expect(o.unblockCardGetCert(), 0x103, "a CA name of another family");
report(o, "first");
expect(o.unblockCardCMS(), 0, "the second step goes on");
expect(o.errorMessage, "", "no error text");
done();
