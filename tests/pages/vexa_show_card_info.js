// showCardInfo, reported; with awaitChange (set by the test) the page then calls again until
// the result changes, while the test changes the card under it.
var o = embed({type: "application/x-vexa"});
var first = o.showCardInfo();
report(o, "first", first);
if (awaitChange) {
    print("waiting for the card to change");
    var rc = first;
    for (var i = 0; rc === first && i < 400; ++i) {
        wait(50);
        rc = o.showCardInfo();
    }
    report(o, "second", rc);
}
done();
