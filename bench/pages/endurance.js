// Runs one card method `runs` times in one page (both set by bench/card-endurance before this
// page) and prints the host's RSS and open descriptors before the first run and after the
// 100th and the last. changePINCode changes the demo card's PIN back and forth.
var o = embed({type: "application/x-vexa"});
var pins = ["12345678", "87654321"];
function sample(done) {
    var usage = processUsage();
    print("sample " + done + " " + usage.rssKiB + " " + usage.descriptors);
}
sample(0);
for (var i = 1; i <= runs; ++i) {
    if (method === "changePINCode") {
        o.oldpin = pins[(i + 1) % 2];
        o.newpin = pins[i % 2];
    }
    var rc = o[method]();
    if (rc !== 0) throw new Error(method + " run " + i + " gave " + rc);
    if (i === 100 || i === runs) sample(i);
}
