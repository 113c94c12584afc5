// The PIN methods of one object, each followed by a hold while the test reads the host's
// memory. Each method succeeds, then runs again as the card refuses it, with PINs the card
// never keeps: a wrong old PIN and a refused new one, an SO PIN the CMS issues wrongly. The
// PINs and the paths of the wrong answers come from the test (pins, site).
var o = embed({type: "application/x-vexa"});
applySite(o);
var refused = 0x63C2;  // the card's status word: a wrong PIN, two tries left

o.oldpin = pins.holder;
o.newpin = pins.changed;
expect(o.changePINCode(), 0, "the PIN change");
o.oldpin = pins.wrongOld;
o.newpin = pins.refusedNew;
expect(o.changePINCode(), refused, "the PIN change from a wrong PIN");
hold("change");

o.newpin = pins.unblocked;
expect(o.unblockCardGetCert(), 0, "unblocking, first step");
expect(o.unblockCardCMS(), 0, "unblocking");
o.cmsunblockpincgi = site.wrongSoPinUnblock;
expect(o.unblockCardCMS(), refused, "unblocking with a wrong SO PIN");
hold("unblock");

expect(o.resetToDefaultUserPIN(), 0, "the reset");
o.cmsresetuserpincgi = site.wrongSoPinReset;
expect(o.resetToDefaultUserPIN(), refused, "the reset with a wrong SO PIN");
hold("reset");
done();
