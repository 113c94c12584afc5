// The scriptable object of libvedoro.so made to hold itself goes when its instance goes, or
// when the page lets go of it later, and its destructor wipes the PIN settings; in the
// sanitizer build an object left alive fails the page as a leak.
var selfReferences = [
    {name: "the event's attribute", make: function (o) { o.ontest = o; }},
    {name: "an attribute", make: function (o) { o.setAttribute("x", o); }},
    {name: "a listener that captures it", make: function (o) {
        o.addEventListener("echo", function () { o.cmsip = "seen"; });
    }},
];
selfReferences.forEach(function (c) {
    [false, true].forEach(function (heldAfterwards) {
        var o = embed({type: "application/x-vexa"});
        o.oldpin = "12345678";
        o.newpin = "87654321";
        o.cmsip = "cms.example.com";
        c.make(o);
        o.echo("pending");
        destroy(o);
        if (heldAfterwards) {
            expect(o.getAttribute("ontest"), undefined, c.name + ": the event's attribute let go");
            expect(o.getAttribute("x"), undefined, c.name + ": the attribute let go");
            expect(o.cmsip, "cms.example.com", c.name + ": settings kept");
            expectThrows(function () { o.ontest = o; }, "The plug-in instance is gone",
                         c.name + ": takes no new object");
        }
        release(o);
    });
});
done();
