/**
 * The inline script that covers the page while the desktop application starts: only in the
 * desktop shell, only on the pages that open a case, and never for longer than 30 seconds.
 */
export const BOOT_SCRIPT = `(function(){
if(!window.__TESSIVANE__)return;
var p=location.pathname.replace(/(\\/index)?(\\.html)?\\/?$/,"");
if(["","/projects","/projects/open","/working"].indexOf(p)<0)return;
var r=document.documentElement;
r.setAttribute("data-desktop-boot","Opening your cases\\u2026");
setTimeout(function(){if(r.hasAttribute("data-desktop-boot"))r.setAttribute("data-desktop-boot","Tessivane is taking longer than usual to open its cases. If nothing changes, quit Tessivane and open it again.");},15000);
setTimeout(function(){r.removeAttribute("data-desktop-boot");},30000);
})();`;
