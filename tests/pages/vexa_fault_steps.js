// The fault matrix's page: the test's steps, methods of one object called in order, each on
// its own settings (sites). After each step the page reports the result and the result
// properties, then holds at a checkpoint until the test, having looked at the card and the
// module and set up the next fault, lets it go on.
var site;
var o = embed({type: "application/x-vexa"});
o.oldpin = oldPin;
o.newpin = newPin;
steps.forEach(function (method, i) {
    var step = "step " + i;
    site = sites[i];
    applySite(o);
    print(step + " rc=" + o[method]());
    print(step + " asked=" + chooser.asked());
    print(step + " boxes=" + messageBoxes().length);
    report(o, step);
    print("checkpoint " + i);
    expect(waitForFile(checkpointDir + "/go-" + i, 120000), true, "the test let " + step + " go on");
});
done();
