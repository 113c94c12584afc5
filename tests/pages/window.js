// The plug-in is windowed whatever the page's "windowless" parameter says.
var o = embed({type: "application/x-vexa", windowless: "true"});
expect(o.zero(), -5, "works");
destroy(o);
done();
