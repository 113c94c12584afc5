// A first step after a failed second step of the same operation shows no error text: the
// text is the operation's own, and the first step clears it before its run.
var o = embed({type: "application/x-vexa"});
applySite(o);
o.newpin = newPin;
o.cmsunblockpincgi = site.failingReset;
o.cmsopencardcgi = site.failingReset;
var operations = [["unblockCardGetCert", "unblockCardCMS"], ["openCardGetCert", "openCardCMS"]];
operations.forEach(function (steps) {
    expect(o[steps[0]](), 0, steps[0]);
    expect(o[steps[1]](), 0x201, steps[1] + " with a failing post");
    expect(o.errorMessage, "HTTP STATUS =500\n", steps[1] + ": the post's text");
    expect(o[steps[0]](), 0, steps[0] + " again");
    expect(o.errorMessage, "", steps[0] + " again: no text");
});
done();
