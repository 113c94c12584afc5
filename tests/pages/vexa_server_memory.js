// The three server operations of one object, each followed by a hold while the test reads
// the host's memory.
var o = embed({type: "application/x-vexa"});
applySite(o);
o.newpin = newPin;
expect(o.unblockCardGetCert(), 0, "unblocking, first step");
expect(o.unblockCardCMS(), 0, "unblocking, second step");
hold("unblock");
expect(o.openCardGetCert(), 0, "opening, first step");
expect(o.openCardCMS(), 0, "opening, second step");
hold("open");
expect(o.resetToDefaultUserPIN(), 0, "reset");
hold("reset");
done();
