// An empty serviceID reaches the runs as it is, and the request builder refuses it once the
// card checks have passed, before any server is asked.
var o = embed({type: "application/x-vexa"});
applySite(o);
o.serviceID = "";
o.newpin = newPin;
expect(o.resetToDefaultUserPIN(), 262, "reset");
expect(o.unblockCardGetCert(), 0, "unblocking, first step");
expect(o.unblockCardCMS(), 262, "unblocking, second step");
expect(o.errorMessage, "", "no error text");
done();
