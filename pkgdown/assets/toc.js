// "On this page": the page's headings as a nested list of links in the
// element the template gives (#toc), as pkgdown's script asks through
// Toc.init({$nav, $scope}). Headings marked data-toc-skip are left out; a
// heading without an id gets one from its text.
window.Toc = {
  // An id for a heading that has none, unique in the page.
  idFor: function (heading) {
    var base = heading.textContent.trim().toLowerCase()
      .replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "section";
    var id = base;
    for (var i = 2; document.getElementById(id); i++) id = base + "-" + i;
    heading.id = id;
    return id;
  },

  init: function (options) {
    var nav = options.$nav && options.$nav[0];
    if (!nav) return;
    var headings = options.$scope.toArray().filter(function (h) {
      return !h.hasAttribute("data-toc-skip") && h.textContent.trim();
    });
    if (headings.length === 0) return;
    var levels = headings.map(function (h) { return +h.tagName.slice(1); });
    var top = Math.min.apply(null, levels);
    var root = document.createElement("ul");
    root.className = "nav nav-pills flex-column";
    var current = null;
    headings.forEach(function (heading, i) {
      if (levels[i] > top + 1) return;  // two levels at most
      var item = document.createElement("li");
      var link = document.createElement("a");
      link.className = "nav-link";
      link.href = "#" + (heading.id || Toc.idFor(heading));
      var shown = heading.cloneNode(true);
      shown.querySelectorAll("a.anchor").forEach(function (a) { a.remove(); });
      link.textContent = shown.textContent.trim();
      item.appendChild(link);
      if (levels[i] === top || !current) {
        root.appendChild(item);
        current = item;
      } else {
        var sub = current.querySelector("ul");
        if (!sub) {
          sub = document.createElement("ul");
          sub.className = "nav nav-pills flex-column";
          current.appendChild(sub);
        }
        sub.appendChild(item);
      }
    });
    nav.appendChild(root);
  }
};
