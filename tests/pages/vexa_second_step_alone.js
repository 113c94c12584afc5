// The second steps without a first step of their own sequence: 264 before any card or
// server is asked, errorMessage cleared. The reset writes only errorMessage: a failed post
// its text, a success nothing.
var o = embed({type: "application/x-vexa"});
applySite(o);
var fresh = snapshot(o);

o.cmsresetuserpincgi = site.failingReset;
expect(o.resetToDefaultUserPIN(), 0x201, "reset with a failing post");
expect(o.errorMessage, "HTTP STATUS =500\n", "the post's text");
expect(o.unblockCardCMS(), 264, "unblockCardCMS on a new object");
expectResults(o, fresh, "after unblockCardCMS");

o.cmsresetuserpincgi = site.cmsresetuserpincgi;
expect(o.resetToDefaultUserPIN(), 0, "reset");
expectResults(o, fresh, "after the reset");

expect(o.unblockCardGetCert(), 0, "unblocking, first step");
var read = snapshot(o);
o.cmsresetuserpincgi = site.failingReset;
expect(o.resetToDefaultUserPIN(), 0x201, "reset with a failing post again");
expect(o.openCardCMS(), 264, "openCardCMS after only unblockCardGetCert");
expectResults(o, read, "after openCardCMS");
expect(chooser.asked(), 0, "no dialog");
done();
