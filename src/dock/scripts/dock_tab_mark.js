try{if(window.top===window)window.__ZAV_DOCK_TAB=__ZAV_TAB__;}catch(e){}
