// The scriptable object outlives its plug-in object while the page holds it.
var o = embed({type: "application/x-vexa"});
var got = [];
o.addEventListener("number", function (i) { got.push(i); });
o.text = "before";
expect(o.pluginAlive(), true, "plug-in object alive");
destroy(o);
expect(o.pluginAlive(), false, "plug-in object gone");
expect(o.text, "before", "settings kept");
o.text = 8080;
expect(o.text, "8080", "setter still works");
expect(o.one("x"), "x", "methods still work");
expectThrows(function () { o.fail(); }, "the test member failed", "script errors still reach the page");
expect(o.fire(1), 1, "firing still returns");
wait(0);
expect(got.length, 0, "no delivery once the instance is gone");
expectThrows(function () { o.child(); }, "The plug-in instance is gone", "no new objects without an instance");
expectThrows(function () { destroy(o); }, "not the scriptable object of a live instance", "destroyed once");
done();
