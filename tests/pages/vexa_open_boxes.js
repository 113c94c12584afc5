// "openCardCMS" with the host's box as the test started the host (openWanted, from the
// prelude): boxes shown (0, both boxes), no box at all and no desktop (268 before the CMS is
// asked, no box), or boxes that fail (1792 after the RA accepted, both boxes tried).
var texts = {
    0: "",
    268: "\u7121\u6cd5\u986f\u793a\u8a0a\u606f\u8996\u7a97\uff0c\u672a\u958b\u5361!",
    1792: "\u7121\u6cd5\u986f\u793aPIN\u78bc\u8a0a\u606f\u8996\u7a97!\n\u8acb\u6d3d\u6191\u8b49\u7ba1\u7406\u4e2d\u5fc3!"
};
var o = embed({type: "application/x-vexa"});
applySite(o);
expect(o.openCardGetCert(), 0, "opening, first step");
expect(o.openCardCMS(), openWanted.result, "opening, second step");
expect(o.errorMessage, texts[openWanted.result], "its text");
expect(messageBoxes().length, openWanted.boxes, "message boxes");
done();
