// The scriptable object of libvedoro.so: settings, results, version, the methods that need no
// server, and its two events.
var o = embed({type: "application/x-vexa"});
var settings = ["cmsip", "cmsport", "caname", "cmsunblockpincgi", "cmsopencardcgi", "rasopencardcgi",
                "cmsresetuserpincgi", "oldpin", "newpin", "serviceID"];
var results = ["smartcardID", "subject", "issuer", "notBefore", "notAfter", "cardType", "oid", "errorMessage"];

settings.concat(results).forEach(function (name) { expect(o[name], "", name + " starts empty"); });
expect(o.version, "1.0.0.4", "version");
expect(o.toString(), "<JSAPI-Auto Javascript Object>", "description");

results.concat(["version"]).forEach(function (name) {
    var before = o[name];
    o[name] = "written";
    expect(o[name], before, "writing " + name + " changes nothing");
});

settings.forEach(function (name) {
    o[name] = name + " \u00e9\u5bc6";
    expect(o[name], name + " \u00e9\u5bc6", name + " reads back what was written");
});
o.cmsport = 8080;
expect(o.cmsport, "8080", "a number becomes its text");
o.cmsport = 0.5;
expect(o.cmsport, "0.5", "a fraction");
o.cmsport = 1234567.5;
expect(o.cmsport, "1.23457e+06", "six significant digits");
o.caname = true;
expect(o.caname, "true", "a boolean");
[null, undefined, {}].forEach(function (value) {
    expectThrows(function () { o.cmsport = value; }, "Invalid argument conversion ", "assigning " + show(value));
    expect(o.cmsport, "1.23457e+06", "cmsport kept");
});

expect(o.openCard(), 1, "openCard is not implemented");
expect(o.unblockCard("x", 2), 1, "unblockCard ignores arguments");

// A PIN that breaks the format rule is refused before any card is asked for.
o.oldpin = "123";
o.newpin = "654321";
expect(o.changePINCode(), 0x105, "short old PIN");
o.oldpin = "123 456";
expect(o.changePINCode(), 0x105, "old PIN with a space");
expect(o.oldpin, "123 456", "the setting keeps its text");
results.forEach(function (name) { expect(o[name], "", name + " untouched by changePINCode"); });

var heard = [];
o.addEventListener("echo", function (text, count) { heard.push(text + count); });
o.ontest = function () { heard.push("test"); };
expect(o.echo(), undefined, "echo without argument");
expect(o.echo("hi"), "hi", "echo returns its argument");
expectThrows(function () { o.echo(1, 2); }, "Too many arguments, expected 1.", "echo with two arguments");
expect(o.testEvent("ignored"), undefined, "testEvent");
expect(heard.length, 0, "events come after the call");
wait(0);
expect(heard.join("|"), "So far, you clicked this many times: 0|So far, you clicked this many times: 1|test",
       "onecho counts calls that ran; ontest fires");

var second = embed({type: "application/x-vexa"});
var count;
second.onecho = function (text, n) { count = n; };
second.echo();
wait(0);
expect(count, 2, "a second instance continues the count");
done();
