// changePINCode from oldPin to newPin (set by the test) after showCardInfo has filled the
// results, which the PIN change must leave alone.
var o = embed({type: "application/x-vexa"});
expect(o.showCardInfo(), 0, "showCardInfo before the change");
var before = resultNames.map(function (name) { return o[name]; });
o.oldpin = oldPin;
o.newpin = newPin;
print("changePINCode rc=" + o.changePINCode());
resultNames.forEach(function (name, i) { expect(o[name], before[i], name + " after changePINCode"); });
expect(o.oldpin, oldPin, "oldpin after the call");
expect(o.newpin, newPin, "newpin after the call");
done();
