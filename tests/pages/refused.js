// A page outside the allowed domains gets an object that refuses everything; nothing of the
// plug-in runs, not even the "onload" call.
// A page cannot pass for another by rewriting its location.
window.location = {href: "https://www.example.com/"};
try { window.location.href = "https://www.example.com/"; } catch (e) {}
var loadedCalled = false;
function loaded() { loadedCalled = true; }
var o = embed({type: "application/x-vexa", onload: "loaded"});
var refusal = "This page may not use the plug-in";
expectThrows(function () { o.zero(); }, refusal, "method call");
expectThrows(function () { return o.text; }, refusal, "property read");
expectThrows(function () { o.text = "x"; }, refusal, "property write");
expectThrows(function () { o.addEventListener("number", function () {}); }, refusal, "listener");
expectThrows(function () { String(o); }, refusal, "toString");
wait(400);
expect(loadedCalled, false, "no onload call");
destroy(o);
done();
