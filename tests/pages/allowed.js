// A page on an allowed host, however its address is spelled, reaches the plug-in.
var o = embed({type: "application/x-vexa"});
expect(o.zero(), -5, "method call");
done();
