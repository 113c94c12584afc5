// Every row of the kit's text conversion, through a text property and the member that
// re-types a page value as another kind.
var o = embed({type: "application/x-vexa"});

expect(o.text, "", "a text property never assigned reads empty");

var assigned = [
    [8080, "8080"], [-7, "-7"], [0, "0"], [0.5, "0.5"], [1234567.5, "1.23457e+06"],
    [123456, "123456"], [0.0001, "0.0001"], [true, "true"], [false, "false"],
    ["caf\u00e9 \u5bc6\u78bc", "caf\u00e9 \u5bc6\u78bc"], ["", ""]
];
assigned.forEach(function (row) {
    o.text = row[0];
    expect(o.text, row[1], "assigning " + show(row[0]));
});

var typed = [
    ["int8", 65, "A"], ["uint8", 122, "z"], ["int16", -300, "-300"], ["uint16", 65535, "65535"],
    ["uint32", 4000000000, "4000000000"], ["int64", -5000000000, "-5000000000"],
    ["uint64", 9007199254740992, "9007199254740992"], ["float", 0.5, "0.5"],
    ["wide", "\u00e9\u5bc6", "\u00e9\u5bc6"]
];
typed.forEach(function (row) {
    o.convertAs(row[0], row[1]);
    expect(o.text, row[2], row[0] + " " + show(row[1]));
});

o.text = "kept";
var refused = [
    [null, "FB::FBNull"], [undefined, "FB::FBVoid"], [{}, "FB::JSAPIPtr"],
    [function () {}, "FB::JSAPIPtr"], [o, "FB::JSAPIPtr"]
];
refused.forEach(function (row) {
    expectThrows(function () { o.text = row[0]; },
                 "Invalid argument conversion from " + row[1] + " to std::string", "assigning " + show(row[0]));
    expect(o.text, "kept", "a refused assignment leaves the text");
});

o.version = "9.9";
expect(o.version, "1.2.3.4", "writing a read-only text property changes nothing");
o.wide = 5;
expect(o.wide, "wide \u00e9", "writing a read-only wide property changes nothing");

o.setWide("ab\u0000cd");
expect(o.wide, "ab", "wide text is cut at its first zero character");
o.setWide("unpaired");
expectThrows(function () { return o.wide; }, "unpaired UTF-16 surrogate", "wide text without UTF-8 form");
o.text = "after";
expect(o.text, "after", "the object works after the UTF-16 error");
done();
