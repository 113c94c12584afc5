// A page that throws makes the host fail.
var o = embed({type: "application/x-vexa"});
o.fail();
print("PAGE OK");
