// Many instances made and destroyed, with listeners, attributes, pending events and timers.
function noop() {}
var keeper = embed({type: "application/x-vexa"});
for (var i = 0; i < 300; ++i) {
    var o = embed({type: "application/x-vexa", onload: "noop"});
    o.addEventListener("number", function () { o.text = "seen"; });
    o.onnumber = function () {};
    o.text = "instance " + i;
    o.fire(2);
    if (i % 3 === 0) wait(0);
    if (i % 50 === 0) wait(260);
    destroy(o);
    release(o);
}
wait(0);
expect(keeper.liveObjects(), 1, "only the kept scriptable object is left");
expectThrows(function () { return o.text; }, "the page has released this object", "a released object answers nothing");
done();
