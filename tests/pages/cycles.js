// Objects that the page makes hold themselves do not outlive their instance: the instance's
// going lets go of what the page handed to its objects, whether or not the page still holds
// them. liveObjects counts the test plug-in's scriptable objects, the keeper's included.
function noop() {}
var keeper = embed({type: "application/x-vexa"});
var selfReferences = [
    {name: "the event's attribute", make: function (o) { o.ontest = o; }},
    {name: "an attribute", make: function (o) { o.setAttribute("x", o); }},
    {name: "a listener that captures it", make: function (o) {
        o.addEventListener("number", function () { o.text = "seen"; });
    }},
    {name: "a handler that captures it", make: function (o) { o.onnumber = function () { return o; }; }},
    {name: "a child the page let go of", make: function (o) {
        var child = o.child();
        child.parent = o;
        o.kid = child;
        release(child);
    }},
];

selfReferences.forEach(function (c) {
    var o = embed({type: "application/x-vexa"});
    c.make(o);
    o.fire(1);  // an event still pending when the instance goes
    destroy(o);
    release(o);
    expect(keeper.liveObjects(), 1, c.name + ": freed with the instance");
});

// The page still holds the object when its instance goes: what the page handed to it is let
// go, the rest of the object answers as before, and it takes no more objects.
selfReferences.forEach(function (c) {
    var o = embed({type: "application/x-vexa"});
    c.make(o);
    o.text = "kept";
    destroy(o);
    expect(keeper.liveObjects(), 2, c.name + ": only the held object is left");
    ["ontest", "x", "onnumber", "kid"].forEach(function (name) {
        expect(o.getAttribute(name), undefined, c.name + ": attribute " + name + " let go");
    });
    expect(o.text, "kept", c.name + ": settings kept");
    expectThrows(function () { o.again = o; }, "The plug-in instance is gone", c.name + ": no new attribute object");
    expectThrows(function () { o.setAttribute("again", keeper); }, "The plug-in instance is gone",
                 c.name + ": not even another instance's");
    expectThrows(function () { o.addEventListener("number", noop); }, "The plug-in instance is gone",
                 c.name + ": no new listener");
    release(o);
    expect(keeper.liveObjects(), 1, c.name + ": freed once the page lets go");
});

// Two instances whose objects hold each other; each instance can show the other's object.
(function () {
    var a = embed({type: "application/x-vexa"});
    var b = embed({type: "application/x-vexa"});
    var heard = 0;
    a.onnumber = function () { ++heard; };
    a.peer = b;
    b.peer = a;
    var aThroughB = b.peer;
    destroy(b);
    a.fire(1);
    wait(0);
    expect(heard, 1, "another instance's going leaves the values of a live one's object");
    expectThrows(function () { aThroughB.self = aThroughB; }, "The plug-in instance is gone",
                 "what the gone instance shows takes no new object");
    destroy(a);
    [a, b, aThroughB].forEach(release);
    expect(keeper.liveObjects(), 1, "both freed once both instances are gone");
})();
(function () {
    var a = embed({type: "application/x-vexa"});
    var b = embed({type: "application/x-vexa"});
    b.peer = a;
    var aThroughB = b.peer;
    destroy(a);
    aThroughB.self = aThroughB;  // still shown by a live instance, so it still takes values
    expect(aThroughB.getAttribute("self") !== undefined, true, "taken through the live instance");
    destroy(b);
    [a, b, aThroughB].forEach(release);
    expect(keeper.liveObjects(), 1, "freed when the last instance that shows it goes");
})();

// Many instances with every kind of self-reference, some with a pending "onload" call.
for (var i = 0; i < 200; ++i) {
    var o = embed({type: "application/x-vexa", onload: "noop"});
    selfReferences.forEach(function (c) { c.make(o); });
    o.fire(2);
    if (i % 3 === 0) wait(0);
    destroy(o);
    release(o);
    expect(keeper.liveObjects(), 1, "instance " + i + " left nothing behind");
}
done();
