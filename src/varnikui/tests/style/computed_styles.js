// Writes the computed styles of every element with an id into the page as
// JSON, where scripts/style-reference.sh reads them back from the dumped DOM.
(function () {
  const properties = ["display", "font-size", "font-weight", "color", "background-color"];
  for (const side of ["top", "right", "bottom", "left"]) {
    properties.push("margin-" + side, "padding-" + side, "border-" + side + "-width",
                    "border-" + side + "-color");
  }
  const out = {};
  for (const element of document.querySelectorAll("[id]")) {
    const style = getComputedStyle(element);
    out[element.id] = Object.fromEntries(properties.map(p => [p, style.getPropertyValue(p)]));
  }
  const dump = document.createElement("script");
  dump.type = "application/json";
  dump.className = "computed-styles";
  dump.textContent = JSON.stringify(out);
  document.body.appendChild(dump);
})();
