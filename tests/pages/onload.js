// The "onload" parameter calls that page function 250 ms after creation with the root object.
var calls = [];
var started = Date.now();
function loaded(root) { calls.push({root: root, after: Date.now() - started}); }
var o = embed({type: "application/x-vexa", onload: "loaded"});
wait(0);
expect(calls.length, 0, "not called at once");
wait(150);
expect(calls.length, 0, "not called before 250 ms");
wait(300);
expect(calls.length, 1, "called once");
expect(calls[0].root, o, "called with the root scriptable object");
expect(calls[0].after >= 250, true, "called no earlier than 250 ms");

// An instance destroyed before its time never calls.
calls = [];
var early = embed({type: "application/x-vexa", onload: "loaded"});
destroy(early);
wait(400);
expect(calls.length, 0, "no call after the instance is destroyed");

// A name that is not a function, or no such name, is no error.
var notAFunction = 5;
embed({type: "application/x-vexa", onload: "notAFunction"});
embed({type: "application/x-vexa", onload: "noSuchFunction"});
wait(400);
done();
