// Methods of 0, 1 and 2 arguments reach their members as bound; script errors reach the page.
var o = embed({type: "application/x-vexa"});

expect(o.zero(), -5, "int method: negative result stays a number");
expect(o.zero("ignored", 2, null), -5, "int method ignores arguments");
expect(o.calls, 2, "both int calls reached the member");

expect(o.one(), undefined, "value method without argument gets the empty value");
expect(o.one("text"), "text", "value method returns its argument");
expect(o.one(42), 42, "a number argument arrives unchanged");
expect(o.one(null), null, "null arrives as null");
expect(o.one(o), o, "the scriptable object comes back as itself");
expect(o.calls, 7, "value calls reached the member");
expectThrows(function () { o.one(1, 2); }, "Too many arguments, expected 1.", "two arguments to a value method");
expectThrows(function () { o.one(1, 2, 3); }, "Too many arguments, expected 1.", "three arguments to a value method");
expect(o.calls, 7, "refused calls did not reach the member");

expect(o.ping(), undefined, "void method returns undefined");
expect(o.ping(1, 2, 3), undefined, "void method ignores arguments");
expect(o.calls, 9, "void calls reached the member");

expect(o.two(8080, 0.5), "int32_t,double:8080,0.5", "two arguments keep order and kinds");
expect(o.two("a", true), "std::string,bool:a,true", "text and boolean arguments");

expectThrows(function () { o.fail(); }, "the test member failed", "a script error reaches the page");
expect(o.zero(), -5, "the object works after a script error");
expectThrows(function () { o.noSuchMethod(); }, "", "an unknown member is not callable");

expect(o.toString(), "<test object>", "built-in toString");
expect(o.value, "<test object>", "built-in value");
expect(String(o), "<test object>", "string conversion uses toString");

var child = o.child();
expect(child.zero(), -5, "a returned scriptable object works");
expect(child === o.child(), false, "each call makes a new object");
done();
