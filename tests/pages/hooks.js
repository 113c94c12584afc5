// The host's card chooser and message boxes reach the plug-in through its hooks.
var o = embed({type: "application/x-vexa"});
var wanted = (typeof chooserWanted === "undefined") ? -1 : chooserWanted;
expect(o.chooseCard("Reader A", "Reader B"), wanted, "chooser answer");
expect(chooser.asked(), 1, "chooser asked once");
expect(o.showMessage("Your new PIN is 123456", "vexa"), 1, "message box answered OK");
var boxes = messageBoxes();
expect(boxes.length, 1, "one box");
expect(boxes[0].text, "Your new PIN is 123456", "box text");
expect(boxes[0].caption, "vexa", "box caption");
done();
