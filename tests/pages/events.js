// Events arrive after the firing method has returned, in order, to listeners and to the
// attribute named after the event; a failing listener stops no one.
var o = embed({type: "application/x-vexa"});
var got = [];
function listener(i, text) { got.push("L" + i + ":" + text); }
o.addEventListener("number", listener, false);
o.addEventListener("onnumber", function (i) { got.push("M" + i); });
o.addEventListener("number", listener, false);  // the same listener once only
o.onnumber = function (i) { got.push("A" + i); };

expect(o.fire(2), 2, "the firing method returns");
expect(got.length, 0, "nothing delivered inside the method");
wait(0);
expect(got.join(","), "L0:number 0,M0,A0,L1:number 1,M1,A1", "delivered in order");

got = [];
o.removeEventListener("number", listener, false);
o.setAttribute("onnumber", function (i) { got.push("S" + i); });
o.fire(1);
wait(0);
expect(got.join(","), "M0,S0", "removed listener is gone; setAttribute replaces the attribute");
expect(typeof o.getAttribute("onnumber"), "function", "getAttribute gives the function");

got = [];
o.addEventListener("ping", function () { throw new Error("listener fails"); });
o.addEventListener("ping", function () { got.push("after failure"); });
expect(o.ping(), undefined, "the firing member learns nothing of its listeners");
wait(0);
expect(got.join(","), "after failure", "a failing listener does not stop the next");
expect(callbackErrors(true), 1, "the page saw the listener's own error");

o.onnumber = "not a function";
got = [];
o.fire(1);
wait(0);
expect(got.join(","), "M0", "an attribute that is not a function is skipped");
done();
